# Installation extras and packaging.

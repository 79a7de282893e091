#!/bin/sh
# Starts the program of the package; everything it writes goes to the user's XDG folders.
exec /opt/zorvik-p/pZorvik "$@"

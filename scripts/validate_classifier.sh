#!/usr/bin/env bash
# Kept for the commands of docs/validation/: scripts/validate.py classifier (see its -h).
exec python3 "$(dirname "$0")/validate.py" classifier "$@"

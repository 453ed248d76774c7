#!/bin/sh
# Starts the agent's memory tool server with its own Python environment.
# Installed beside memory-src/ and memory-venv/ in the application support folder.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/memory-venv/bin/python3" "$here/memory-src/memory/server.py" "$@"

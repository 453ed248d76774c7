#!/usr/bin/env bash
# The hook's latency benchmark (see hook/hook_bench.sh).
exec bash "$(dirname "$0")/hook/hook_bench.sh" "$@"

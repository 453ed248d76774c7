#!/usr/bin/env bash
# Times the hook on its common path (a routine call in a tiv tab, assisted
# mode, card server up) against its baseline, /bin/true and one
# `tmux display-message -p` on the same private tmux server. One timer
# program (command_timer) runs them interleaved and forks nothing for the
# timing itself; it prints p50/p90 of each and the ratio of the hook to the
# sum of the other two. Given earlier builds of the hook, it times those
# too, in the same run on the same events, so the ratios stand side by side
# whatever the machine's load.
# Usage: hook_bench.sh [build-dir] [runs] [earlier-hook-binary...]
set -euo pipefail
build=${1:-build-bench}
runs=${2:-400}
earlier=("${@:3}")
hook="$build/tivra-ride1-hook"
for e in "${earlier[@]}"; do [ -x "$e" ] || { echo "missing $e"; exit 1; }; done
server_bin="$build/fake_card_server"
timer="$build/command_timer"
for b in "$hook" "$server_bin" "$timer"; do
  [ -x "$b" ] || { echo "missing $b (build with -DTIVRA_BUILD_BENCH=ON)"; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux not found"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tivra-hook-bench-XXXXXX")
# The server's socket lives in the bench's folder and goes with it.
sock="$work/tmux.sock"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.claude"
echo '{"mode":"assisted"}' > "$work/home/.claude/tivra_approval_mode.json"
env -u TMUX tmux -S "$sock" -f /dev/null new-session -d -s main -x 80 -y 24
tmux -S "$sock" set-option -w -t main:0 @tivra_tiv_tab 1
socket_path=$(tmux -S "$sock" display-message -p -t main:0 '#{socket_path}')
pane=$(tmux -S "$sock" display-message -p -t main:0 '#{pane_id}')

"$server_bin" "$work/port" & server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

event='{"session_id":"bench","transcript_path":"'"$work"'/projects/-bench/s.jsonl","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls","description":"List files"}}'
export HOME="$work/home" TMUX="$socket_path,$$,0" TMUX_PANE="$pane" TIVRA_KELN_ASK_PORT="$port"

for h in "${earlier[@]}" "$hook"; do
  answer=$(printf '%s' "$event" | "$h" 2>/dev/null)
  case "$answer" in
    *'"permissionDecision":"allow"'*) ;;
    *) echo "unexpected answer of $h: $answer"; exit 1 ;;
  esac
done

printf '%s' "$event" > "$work/event"
timed=(true -- /bin/true , tmux -- tmux display-message -p '#{window_id}' ,)
for k in "${!earlier[@]}"; do timed+=("hook-earlier$((k + 1))" -- "${earlier[$k]}" ,); done
timed+=(hook -- "$hook")
"$timer" --runs "$runs" --stdin "$work/event" --measured $((${#earlier[@]} + 1)) "${timed[@]}"

# Where the time goes. The start cost: the hook on empty input answers at
# once, and outside tmux it starts no tmux query, so its time over
# /bin/true is loading and start-up.
echo "-- start cost: hook on empty input outside tmux (answers at once) against /bin/true"
env -u TMUX "$timer" --runs "$runs" true -- /bin/true , hook-start -- "$hook" |
  sed -n 's/^\(true\|hook-start\|difference\)/  &/p'
if [ -n "$(LD_DEBUG=statistics "$hook" </dev/null 2>&1 >/dev/null | grep 'total startup time')" ]; then
  echo "  dynamic loader: $(LD_DEBUG=statistics "$hook" </dev/null 2>&1 >/dev/null |
    sed -n 's/.*total startup time in dynamic loader: *\(.*\)/\1/p' | head -1)"
fi
# The road's steps, each timed inside a fresh process (hook_breakdown).
breakdown="$build/hook_breakdown"
if [ -x "$breakdown" ]; then
  samples=$(( runs < 200 ? runs : 200 ))
  echo "-- breakdown of one call: median of $samples fresh runs, microseconds"
  for _ in $(seq "$samples"); do "$breakdown" <"$work/event" 2>/dev/null || true; done |
    awk '!($1 in seen) { seen[$1] = 1; order[++n] = $1 } { v[$1, ++c[$1]] = $2 }
         END {
           for (k = 1; k <= n; ++k) {
             s = order[k]; m = c[s]
             for (i = 1; i <= m; ++i) a[i] = v[s, i]
             for (i = 2; i <= m; ++i) { x = a[i]; j = i - 1; while (j > 0 && a[j] > x) { a[j + 1] = a[j]; --j } a[j + 1] = x }
             printf "  %-14s %8d\n", s, a[int((m + 1) / 2)]
           }
         }'
fi
if command -v readelf >/dev/null; then
  echo "hook needs: $(readelf -d "$hook" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
fi
echo "(goal: hook p50 <= 1.5 x (true + tmux) on a quiet machine, and no higher than an earlier hook's timed beside it;" \
  "load now: $(cut -d' ' -f1-3 /proc/loadavg))"

#!/usr/bin/env bash
# Times the hook on its common path (a routine call in a tiv tab, assisted
# mode, card server up) against /bin/true and one `tmux display-message -p`
# on the same private tmux server, and prints p50/p95 of each and the ratio
# of the hook's p50 to the sum of the other two.
# Usage: hook_bench.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build-bench}
runs=${2:-300}
hook="$build/tivra-ride1-hook"
server_bin="$build/fake_card_server"
for b in "$hook" "$server_bin"; do
  [ -x "$b" ] || { echo "missing $b (build with -DTIVRA_BUILD_BENCH=ON)"; exit 1; }
done
command -v tmux >/dev/null || { echo "tmux not found"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tivra-hook-bench-XXXXXX")
sock="tivra-hook-bench-$$"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  tmux -L "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/.claude"
echo '{"mode":"assisted"}' > "$work/home/.claude/tivra_approval_mode.json"
env -u TMUX tmux -L "$sock" -f /dev/null new-session -d -s main -x 80 -y 24
tmux -L "$sock" set-option -w -t main:0 @tivra_tiv_tab 1
socket_path=$(tmux -L "$sock" display-message -p -t main:0 '#{socket_path}')
pane=$(tmux -L "$sock" display-message -p -t main:0 '#{pane_id}')

"$server_bin" "$work/port" & server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

event='{"session_id":"bench","transcript_path":"'"$work"'/projects/-bench/s.jsonl","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls","description":"List files"}}'
export HOME="$work/home" TMUX="$socket_path,$$,0" TMUX_PANE="$pane" TIVRA_KELN_ASK_PORT="$port"

answer=$(printf '%s' "$event" | "$hook" 2>/dev/null)
case "$answer" in
  *'"permissionDecision":"allow"'*) ;;
  *) echo "unexpected hook answer: $answer"; exit 1 ;;
esac

now_us() { local t=$EPOCHREALTIME; echo $(( ${t%.*} * 1000000 + 10#${t#*.} )); }
time_runs() {  # name, command...
  local name=$1; shift
  : > "$work/$name"
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(now_us); "$@" >/dev/null 2>&1 < "$work/event"; t1=$(now_us)
    echo $(( t1 - t0 )) >> "$work/$name"
  done
}
percentile() {  # file, p
  sort -n "$1" | awk -v p="$2" '{a[NR]=$1} END {i=int((NR*p+99)/100); if (i<1) i=1; print a[i]}'
}

printf '%s' "$event" > "$work/event"
time_runs hook "$hook"
time_runs true /bin/true
time_runs tmux tmux display-message -p '#{window_id}'

hook50=$(percentile "$work/hook" 50); hook95=$(percentile "$work/hook" 95)
true50=$(percentile "$work/true" 50); true95=$(percentile "$work/true" 95)
tmux50=$(percentile "$work/tmux" 50); tmux95=$(percentile "$work/tmux" 95)
printf 'runs=%d\n' "$runs"
printf 'hook           p50=%6d us  p95=%6d us\n' "$hook50" "$hook95"
printf '/bin/true      p50=%6d us  p95=%6d us\n' "$true50" "$true95"
printf 'tmux display   p50=%6d us  p95=%6d us\n' "$tmux50" "$tmux95"
awk -v h="$hook50" -v a="$true50" -v b="$tmux50" \
  'BEGIN { printf "ratio hook_p50 / (true_p50 + tmux_p50) = %.2f (goal <= 1.5)\n", h / (a + b) }'

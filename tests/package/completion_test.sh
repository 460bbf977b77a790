#!/usr/bin/env bash
# The bash completion of dovra, as a table: the words typed, and the
# candidates that must (+) or must not (-) be offered for the last one.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
source "$1"
compopt() { :; }
failed=0
check() {
    local line=$1 sign=$2 want=$3
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _dovra
    local got=" ${COMPREPLY[*]} "
    if [ "$sign" = + ] && [[ $got != *" $want "* ]]; then
        echo "'$line': $want not offered (got:$got)"; failed=1
    elif [ "$sign" = - ] && [[ $got == *" $want "* ]]; then
        echo "'$line': $want offered (got:$got)"; failed=1
    fi
}
while IFS='|' read -r line sign want; do
    check "$line" "$sign" "$want"
done <<'TABLE'
dovra |+|extract
dovra |+|list
dovra |+|pending
dovra --v|+|--version
dovra extract --|+|--json
dovra extract --js|+|--jsonl
dovra list -|+|-v
dovra extract --|+|--pending-max-bytes
dovra extract -|+|-o
dovra list --|+|--raw-names
dovra list --|-|--pending-max-count
dovra list -|-|-q
dovra list --|+|--jobs
dovra extract --|+|--timeout
dovra extract -|+|-j
dovra pending --|+|--clear
dovra pending --|+|--older-than
dovra pending --|+|--finish
dovra pending --|-|--raw-names
dovra extract --no-decode y|+|yenc
dovra extract --no-decode yenc,b|+|yenc,binhex
TABLE
[ "$failed" -eq 0 ] && echo "completion: every row holds"
exit "$failed"

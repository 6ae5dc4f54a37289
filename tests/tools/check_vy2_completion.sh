#!/usr/bin/env bash
# Runs vy2's bash completion as the shell would (COMP_WORDS, COMP_CWORD) over a small tree
# and checks what it offers.
set -u
script=$(realpath "$1")
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree" && mkdir logs && touch run1.vy2 RUN2.VY2 notes.txt plot.png night.SVG logs/x.vy2
# shellcheck source=/dev/null
source "$script"

fails=0
expect() { # expected words, then the command line; the last word is the one being completed
    local want=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _vy2 2>/dev/null
    local got
    got=$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$*' offered [$got], expected [$want]"
        fails=$((fails + 1))
    fi
}

expect "export" vy2 ex
expect "--help --version baseline export info plot publish record spectrogram trend verify" vy2 ""
expect "RUN2.VY2 logs run1.vy2" vy2 info ""
expect "logs/x.vy2" vy2 export logs/
expect "--format" vy2 export run1.vy2 --fo
expect "csv json" vy2 export run1.vy2 --format ""
expect "all" vy2 export run1.vy2 --kind a
expect "--help --record --size -o" vy2 plot run1.vy2 -
expect "logs plot.png" vy2 plot run1.vy2 --record 3 -o ""
expect "" vy2 plot run1.vy2 --record ""
expect "spectrogram" vy2 sp
expect "--baseline --from --help --indicator --lang --size --to -k -o" vy2 trend run1.vy2 -
expect "second_peak_db snr_db" vy2 trend run1.vy2 --indicator s
expect "en" vy2 verify run1.vy2 --lang e
expect "RUN2.VY2 logs run1.vy2" vy2 spectrogram ""
expect "logs night.SVG plot.png" vy2 spectrogram run1.vy2 -o ""
expect "" vy2 trend run1.vy2 --from ""
expect "--help" vy2 info -
expect "--rotate-size --rotate-time" vy2 record --port 3 --rot
expect "115200" vy2 record --baud 11
expect "12h 15m 1h" vy2 record --port 3 --duration 1
expect "RUN2.VY2 logs run1.vy2" vy2 record --port 3 -o ""
expect "" vy2 record --port ""
expect "RUN2.VY2 logs run1.vy2" vy2 publish ""
expect "--publish --publish-ca --publish-format --publish-password-file" vy2 publish run1.vy2 --pub
expect "influx" vy2 publish run1.vy2 --publish-format i
expect "" vy2 publish run1.vy2 --publish ""
expect "" vy2 bogus ""
expect "RUN2.VY2 logs run1.vy2" vy2 verify ""
expect "--baseline" vy2 verify run1.vy2 --ba
expect "create" vy2 baseline c
expect "RUN2.VY2 logs run1.vy2" vy2 baseline create ""
expect "" vy2 baseline list ""

complete -p vy2 >/dev/null || { echo "FAIL: no completion registered for vy2"; fails=$((fails + 1)); }
((fails == 0)) && echo "vy2 completion: all cases pass"
exit $((fails > 0))

#!/usr/bin/env bash
# Runs vy2's bash completion as the shell would (COMP_WORDS, COMP_CWORD) over a small tree
# and checks what it offers. With the vy2 program and its man page as the second and third
# arguments, also checks that the completion and the man page know every option that
# `vy2 COMMAND --help` lists, and no other.
set -u
script=$(realpath "$1")
vy2=${2:+$(realpath "$2")}
manpage=${3:+$(realpath "$3")}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
cd "$tree" && mkdir logs && touch run1.vy2 RUN2.VY2 notes.txt plot.png night.SVG shot.JPG logs/x.vy2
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
expect "--help --lang --version baseline export info plot publish record scan spectrogram trend verify" vy2 ""
expect "en ru" vy2 --lang ""
expect "export" vy2 --lang en ex
expect "--format" vy2 --lang=en export run1.vy2 --fo
expect "--analysis" vy2 --lang en plot run1.vy2 --an
expect "RUN2.VY2 logs run1.vy2" vy2 info ""
expect "logs/x.vy2" vy2 export logs/
expect "--format" vy2 export run1.vy2 --fo
expect "csv json" vy2 export run1.vy2 --format ""
expect "all" vy2 export run1.vy2 --kind a
expect "--analysis --help --lang --record --reference --size -o" vy2 plot run1.vy2 -
expect "logs plot.png shot.JPG" vy2 plot run1.vy2 --record 3 -o ""
expect "RUN2.VY2 logs run1.vy2" vy2 plot run1.vy2 --reference ""
expect "" vy2 plot run1.vy2 --record ""
expect "spectrogram" vy2 sp
expect "--baseline --from --help --indicator --lang --size --to -k -o" vy2 trend run1.vy2 -
expect "second_peak_db snr_db" vy2 trend run1.vy2 --indicator s
expect "en" vy2 verify run1.vy2 --lang e
expect "RUN2.VY2 logs run1.vy2" vy2 spectrogram ""
expect "logs night.SVG plot.png shot.JPG" vy2 spectrogram run1.vy2 -o ""
expect "" vy2 trend run1.vy2 --from ""
expect "--help --lang" vy2 info -
expect "--rotate-size --rotate-time" vy2 record --port 3 --rot
expect "115200" vy2 record --baud 11
expect "12h 15m 1h" vy2 record --port 3 --duration 1
expect "RUN2.VY2 logs run1.vy2" vy2 record --port 3 -o ""
expect "" vy2 record --port ""
expect "RUN2.VY2 logs run1.vy2" vy2 publish ""
expect "--publish --publish-ca --publish-format --publish-password-file" vy2 publish run1.vy2 --pub
expect "influx" vy2 publish run1.vy2 --publish-format i
expect "" vy2 publish run1.vy2 --publish ""
expect "--publish --publish-ca --publish-format --publish-password-file" vy2 record --port 3 --pub
expect "json" vy2 record --port 3 --publish-format j
expect "" vy2 bogus ""
expect "RUN2.VY2 logs run1.vy2" vy2 verify ""
expect "--baseline" vy2 verify run1.vy2 --ba
expect "create" vy2 baseline c
expect "RUN2.VY2 logs run1.vy2" vy2 baseline create ""
expect "" vy2 baseline list ""
expect "--parity --port" vy2 scan --p

# The options each command's --help lists: "--name" and "-o" words (not -h, an alias).
help_options() {
    "$vy2" "$@" --help | grep -oE -- '(^|[][ ,(|])(--[a-z][a-z-]*[a-z]|-o|-k)([] =,.)|]|$)' |
        grep -oE -- '--[a-z][a-z-]*[a-z]|-o|-k' | LC_ALL=C sort -u | tr '\n' ' '
}
if [[ -n $vy2 ]]; then
    all=""
    for command in info export plot record publish scan spectrogram trend verify baseline; do
        # --lang is every command's (vy2 --help names it once for all).
        want=$( (help_options "$command" | tr ' ' '\n'; printf -- '--help\n--lang\n') | grep . | LC_ALL=C sort -u | tr '\n' ' ')
        want=${want% }
        all+=" $want"
        COMP_WORDS=(vy2 "$command" run1.vy2 -)
        COMP_CWORD=3
        _vy2 2>/dev/null
        got=$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ')
        got=${got% }
        if [[ $got != "$want" ]]; then
            echo "FAIL: completion of 'vy2 $command -' offers [$got], vy2 $command --help lists [$want]"
            fails=$((fails + 1))
        fi
    done
    if [[ -n $manpage ]]; then
        want=$( (tr ' ' '\n' <<<"$all"; printf -- '--version\n') | grep . | LC_ALL=C sort -u | tr '\n' ' ')
        # The page writes a hyphen as \-; its options are the words that start with one or two.
        got=$(sed 's/\\-/-/g' "$manpage" | grep -oE -- '(^|[ "])(--[a-z][a-z-]*[a-z]|-o|-k)( |"|$)' |
            grep -oE -- '--[a-z][a-z-]*[a-z]|-o|-k' | LC_ALL=C sort -u | tr '\n' ' ')
        if [[ $got != "$want" ]]; then
            echo "FAIL: the man page names the options [$got], vy2's helps list [$want]"
            fails=$((fails + 1))
        fi
    fi
fi

complete -p vy2 >/dev/null || { echo "FAIL: no completion registered for vy2"; fails=$((fails + 1)); }
((fails == 0)) && echo "vy2 completion: all cases pass"
exit $((fails > 0))

# bash completion for velkaro. Commands and options come from the program's
# own help, so that they follow it; device paths are not completed, since a
# completion should not wait for a device.

_velkaro_help_section() {
    # The first word of each entry of one section of the help: "Commands"
    # (CLI11 names it "Subcommands") or "Options".
    "$1" "${@:3}" --help 2>/dev/null | awk -v section="$2" '
        /^[A-Za-z].*:$/ { on = ($0 ~ "^(" section ")") ; next }
        on && /^  [^ ]/ { print $1 }'
}

_velkaro() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]} command= word i
    case $prev in
        --device-library | --simulate)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --wait) return ;;
    esac
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --device-library | --simulate | --wait) ((i++)) ;;
            -*) ;;
            *)
                command=$word
                break
                ;;
        esac
    done
    if [[ $cur == -* ]]; then
        local options
        options=$(_velkaro_help_section "$program" Options $command | tr ',' '\n')
        [[ -n $command ]] && options+=$'\n'$(_velkaro_help_section "$program" Options | tr ',' '\n')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$(_velkaro_help_section "$program" 'Subcommands|Commands')" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _velkaro velkaro

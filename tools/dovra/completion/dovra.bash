# bash completion for dovra(1)                                 -*- shell-script -*-
_dovra()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi

    local sub="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
        extract | list | cat | pending) sub=${words[i]}; break ;;
        esac
    done

    case $prev in
    -o | --output)
        COMPREPLY=($(compgen -d -- "$cur"))
        return ;;
    --no-decode)
        local done=${cur%"${cur##*,}"}
        COMPREPLY=($(compgen -P "$done" -W "uuencode yenc binhex tnef" -- "${cur##*,}"))
        compopt -o nospace 2>/dev/null
        return ;;
    --pending-max-bytes | --pending-max-count | --older-than | --parts | --type | --name | -j | --jobs \
        | --timeout | --max-memory)
        return ;;
    esac

    local common="--json --jsonl -v --verbose -a --attachments-only --named-parts --parts --type --name
        --raw-names --keep-crlf --text-lf --keep-tnef --no-decode --dot-names --portable-names
        -j --jobs --timeout --max-memory -h --help"
    case $sub in
    "")
        COMPREPLY=($(compgen -W "extract list cat pending -h --help --version" -- "$cur"))
        ;;
    extract | list | cat)
        if [[ $cur == -* ]]; then
            local opts=$common
            [ "$sub" = extract ] && opts="-o --output -q --quiet --pending-max-bytes --pending-max-count
                --overwrite --skip-existing --folder-per-message $opts"
            COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
            compopt -o filenames 2>/dev/null
        fi
        ;;
    pending)
        COMPREPLY=($(compgen -W "--json --jsonl --clear --older-than --finish -o --output -h --help" -- "$cur"))
        ;;
    esac
}
complete -F _dovra dovra

# bash completion for kvuploader-cli: subcommands, their options, COM names and serial devices for
# --port/--device, the firmware image names for `firmware dump`.

_kvuploader_cli_devices() {
    compgen -G '/dev/serial/by-id/*'
    compgen -G '/dev/ttyUSB*'
    compgen -G '/dev/ttyACM*'
}

_kvuploader_cli_images() { # the names that `firmware list` shows, below its "source:" line
    kvuploader-cli firmware list 2>/dev/null | awk 'NR>1{print $1}'
}

_kvuploader_cli() {
    local cur prev words cword
    _init_completion || return

    local command="" action="" word value=""
    for word in "${words[@]:1:cword-1}"; do
        if [[ -n $value ]]; then # the value of the option before it
            value=""
            continue
        fi
        case $word in
            --port | --device | --firmware-dir | --watch | --transcript | --trace | --records | --baud | \
                --timeout | --stall | --units | --subid | --scans | --scanner | --scanner-baud | --serial-pattern | \
                --by | --since | --until | --html | --sums | --sums-key | --station | --operator | --work-order | \
                --on-result | --post | --post-ca | --spool | --config | --metrics | --events | --route-check | \
                --route-check-offline)
                value=1
                continue ;;
            -*) continue ;;
        esac
        if [[ -z $command ]]; then
            command=$word
        elif [[ -z $action && ($command == firmware || $command == frame || $command == records) ]]; then
            action=$word
        fi
    done

    case $prev in
        --port)
            COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9 10 $(_kvuploader_cli_devices)" -- "$cur"))
            return ;;
        --device | --scanner)
            COMPREPLY=($(compgen -W "$(_kvuploader_cli_devices)" -- "$cur"))
            return ;;
        --scans)
            COMPREPLY=(-)
            return ;;
        --events)
            _filedir
            [[ -z $cur || $cur == - ]] && COMPREPLY+=(-)
            return ;;
        --route-check-offline)
            COMPREPLY=($(compgen -W "refuse allow" -- "$cur"))
            return ;;
        --firmware-dir | --watch | --spool)
            _filedir -d
            return ;;
        --transcript | --trace | --records | --sums | --sums-key | --post-ca | --config | --metrics | --html)
            _filedir
            return ;;
        --on-result)
            COMPREPLY=($(compgen -c -- "$cur"))
            return ;;
        --by)
            COMPREPLY=($(compgen -W "unit_serial socket part image day" -- "$cur"))
            return ;;
        --baud | --scanner-baud)
            COMPREPLY=($(compgen -W "1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600" \
                -- "$cur"))
            return ;;
        --timeout | --stall | --units | --subid | --post | --station | --operator | --work-order | --since | \
            --until | --serial-pattern | --route-check)
            return ;;
    esac

    local options="--help"
    case $command in
        "")
            COMPREPLY=($(compgen -W "update station ports firmware frame monitor records report --help --version" \
                -- "$cur"))
            return ;;
        update)
            options+=" --port --device --firmware-dir --timeout --stall --transcript --trace --records --quiet"
            options+=" --sums --sums-key --station --operator --work-order --on-result --post --post-ca --spool"
            options+=" --events" ;;
        station)
            options+=" --records --watch --units --stall --timeout --firmware-dir --metrics --quiet --config"
            options+=" --sums --sums-key --station --operator --work-order --on-result --post --post-ca --spool"
            options+=" --scans --scanner --scanner-baud --require-serial --serial-pattern"
            options+=" --events --route-check --route-check-offline"
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 \
                    $(_kvuploader_cli_devices)" -- "$cur"))
                return
            fi ;;
        firmware)
            case $action in
                "") COMPREPLY=($(compgen -W "list verify dump --firmware-dir --sums --sums-key --help" -- "$cur")) ;;
                dump) COMPREPLY=($(compgen -W "$(_kvuploader_cli_images) --firmware-dir --help" -- "$cur")) ;;
                *) COMPREPLY=($(compgen -W "--firmware-dir --sums --sums-key --help" -- "$cur")) ;;
            esac
            return ;;
        frame)
            case $action in
                "") COMPREPLY=($(compgen -W "encode decode --help" -- "$cur")) ;;
                encode) COMPREPLY=($(compgen -W "--subid --help" -- "$cur")) ;;
                decode) COMPREPLY=($(compgen -W "--hex --verbose --help" -- "$cur")) ;;
            esac
            return ;;
        monitor)
            options+=" --port --device --baud" ;;
        records)
            case $action in
                "") COMPREPLY=($(compgen -W "push --help" -- "$cur")) ;;
                push) COMPREPLY=($(compgen -W "--post --post-ca --spool --help" -- "$cur")) ;;
            esac
            return ;;
        report)
            if [[ $cur != -* ]]; then
                _filedir
                return
            fi
            options+=" --csv --by --html --since --until" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _kvuploader_cli kvuploader-cli

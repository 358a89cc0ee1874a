# fish completion for pelk (and pelk.exe, as WSL calls it).
# Copy it to ~/.config/fish/completions/pelk.fish (and, for pelk.exe, as
# pelk.exe.fish there), or load it once:   source /path/to/pelk.fish

function __pelk_buckets
    set -l root $SCOOP
    test -n "$root"; or set root ~/scoop
    test -d $root/buckets; and command ls -1 $root/buckets 2>/dev/null
end

for pelk in pelk pelk.exe
    set -l commands search list hook unused-buckets describe help
    set -l none "not __fish_seen_subcommand_from $commands"
    complete -c $pelk -f
    complete -c $pelk -n $none -s h -l help -d 'Print help'
    complete -c $pelk -n $none -s V -l version -d 'Print version'
    complete -c $pelk -n $none -a search -d 'Search for a package'
    complete -c $pelk -n $none -a list -d 'List all installed packages'
    complete -c $pelk -n $none -a hook -d 'Generate PowerShell hook'
    complete -c $pelk -n $none -a unused-buckets -d 'Find buckets that do not have any installed packages'
    complete -c $pelk -n $none -a describe -d 'Describe a package'
    complete -c $pelk -n $none -a help -d 'Print this message or the help of the given subcommand(s)'
    complete -c $pelk -n "__fish_seen_subcommand_from $commands[1..5]" -s h -l help -d 'Print help'
    complete -c $pelk -n '__fish_seen_subcommand_from search' -s C -l case-sensitive -d 'Whether or not the pattern should match case-sensitively'
    complete -c $pelk -n '__fish_seen_subcommand_from search list describe' -s b -l bucket -x -a '(__pelk_buckets)' -d 'The bucket to exclusively search in'
    complete -c $pelk -n '__fish_seen_subcommand_from search' -s I -l installed -d 'Only search installed packages'
    complete -c $pelk -n '__fish_seen_subcommand_from list' -l json -d 'Print in the raw JSON output, rather than a human readable format'
    complete -c $pelk -n '__fish_seen_subcommand_from hook' -s D -l disable -x -a "$commands[1..5]" -d 'The commands to disable'
    complete -c $pelk -n '__fish_seen_subcommand_from hook' -s n -l nix -d 'Print the WSL/MSYS2 version of the hooks'
    complete -c $pelk -n '__fish_seen_subcommand_from help' -a "$commands[1..5]"
end

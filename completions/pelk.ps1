# PowerShell completion for pelk. Load it in your profile:
#   . C:\path\to\pelk.ps1
# (the hook's `scoop search` and the others complete as Scoop's own do).

Register-ArgumentCompleter -Native -CommandName pelk, pelk.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $commands = [ordered]@{
        'search'         = 'Search for a package'
        'list'           = 'List all installed packages'
        'hook'           = 'Generate PowerShell hook'
        'unused-buckets' = 'Find buckets that do not have any installed packages'
        'describe'       = 'Describe a package'
        'help'           = 'Print this message or the help of the given subcommand(s)'
    }
    $options = @{
        ''               = [ordered]@{ '-h' = 'Print help'; '--help' = 'Print help'; '-V' = 'Print version'; '--version' = 'Print version' }
        'search'         = [ordered]@{ '-C' = 'Whether or not the pattern should match case-sensitively'; '--case-sensitive' = 'Whether or not the pattern should match case-sensitively'; '-b' = 'The bucket to exclusively search in'; '--bucket' = 'The bucket to exclusively search in'; '-I' = 'Only search installed packages'; '--installed' = 'Only search installed packages'; '-h' = 'Print help'; '--help' = 'Print help' }
        'list'           = [ordered]@{ '-b' = 'The bucket to exclusively search in'; '--bucket' = 'The bucket to exclusively search in'; '--json' = 'Print in the raw JSON output, rather than a human readable format'; '-h' = 'Print help'; '--help' = 'Print help' }
        'hook'           = [ordered]@{ '-D' = 'The commands to disable'; '--disable' = 'The commands to disable'; '-n' = 'Print the WSL/MSYS2 version of the hooks'; '--nix' = 'Print the WSL/MSYS2 version of the hooks'; '-h' = 'Print help'; '--help' = 'Print help' }
        'unused-buckets' = [ordered]@{ '-h' = 'Print help'; '--help' = 'Print help' }
        'describe'       = [ordered]@{ '-b' = 'The bucket to exclusively search in'; '--bucket' = 'The bucket to exclusively search in'; '-h' = 'Print help'; '--help' = 'Print help' }
    }
    # The words before the one being completed, without the command itself.
    $before = @($commandAst.CommandElements | Select-Object -Skip 1 |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition -or ($_.Extent.EndOffset -eq $cursorPosition -and $wordToComplete -eq '') } |
        ForEach-Object { $_.Extent.Text })
    $sub = @($before | Where-Object { $_ -notlike '-*' })[0]
    $previous = if ($before.Count) { $before[-1] } else { '' }

    $values = [ordered]@{}
    if ($null -eq $sub) {
        foreach ($name in $commands.Keys) { $values[$name] = $commands[$name] }
        foreach ($name in $options[''].Keys) { $values[$name] = $options[''][$name] }
    } elseif ($sub -eq 'help' -or ($sub -eq 'hook' -and $previous -in '-D', '--disable')) {
        foreach ($name in @($commands.Keys)[0..4]) { $values[$name] = $commands[$name] }
    } elseif ($previous -in '-b', '--bucket') {
        $root = if ($env:SCOOP) { $env:SCOOP } else { Join-Path $HOME 'scoop' }
        Get-ChildItem -Name -Path (Join-Path $root 'buckets') -ErrorAction SilentlyContinue |
            ForEach-Object { $values[$_] = "bucket $_" }
    } elseif ($options.Contains($sub)) {
        foreach ($name in $options[$sub].Keys) { $values[$name] = $options[$sub][$name] }
    }
    foreach ($name in $values.Keys) {
        if ($name -like "$wordToComplete*") {
            $kind = if ($name -like '-*') { 'ParameterName' } else { 'ParameterValue' }
            [System.Management.Automation.CompletionResult]::new($name, $name, $kind, $values[$name])
        }
    }
}

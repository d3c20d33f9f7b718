; Added to the installer's install section: .frq files open in Zelt, with
; an icon of their own; for everyone, or for the one user (SHCTX).
WriteRegStr SHCTX "Software\Classes\.frq" "" "Zelt.Program"
WriteRegStr SHCTX "Software\Classes\Zelt.Program" "" "Zelt frequency program"
WriteRegStr SHCTX "Software\Classes\Zelt.Program\DefaultIcon" "" "$INSTDIR\share\zelt\zelt-program.ico"
WriteRegStr SHCTX "Software\Classes\Zelt.Program\shell\open\command" "" '"$INSTDIR\bin\zelt.exe" "%1"'
; Zelt in "Open with" for .frq files, even where another program has taken
; them, and in Default Apps.
WriteRegStr SHCTX "Software\Classes\.frq\OpenWithProgids" "Zelt.Program" ""
WriteRegStr SHCTX "Software\Classes\Applications\zelt.exe" "FriendlyAppName" "Zelt"
WriteRegStr SHCTX "Software\Classes\Applications\zelt.exe\SupportedTypes" ".frq" ""
WriteRegStr SHCTX "Software\Classes\Applications\zelt.exe\shell\open\command" "" '"$INSTDIR\bin\zelt.exe" "%1"'
WriteRegStr SHCTX "Software\The Zelt developers\Zelt\Capabilities" "ApplicationName" "Zelt"
WriteRegStr SHCTX "Software\The Zelt developers\Zelt\Capabilities" "ApplicationDescription" "Plays frequency programs on a two-channel frequency generator"
WriteRegStr SHCTX "Software\The Zelt developers\Zelt\Capabilities\FileAssociations" ".frq" "Zelt.Program"
WriteRegStr SHCTX "Software\RegisteredApplications" "Zelt" "Software\The Zelt developers\Zelt\Capabilities"
; SHCNE_ASSOCCHANGED: the shell shows the new file type at once.
System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

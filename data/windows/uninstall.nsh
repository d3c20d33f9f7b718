; Added to the uninstaller: the file type goes with the program, unless
; another program has taken .frq since.
ReadRegStr $0 SHCTX "Software\Classes\.frq" ""
StrCmp $0 "Zelt.Program" 0 +2
DeleteRegKey SHCTX "Software\Classes\.frq"
DeleteRegValue SHCTX "Software\Classes\.frq\OpenWithProgids" "Zelt.Program"
DeleteRegKey /ifempty SHCTX "Software\Classes\.frq\OpenWithProgids"
DeleteRegKey SHCTX "Software\Classes\Zelt.Program"
DeleteRegKey SHCTX "Software\Classes\Applications\zelt.exe"
DeleteRegValue SHCTX "Software\RegisteredApplications" "Zelt"
System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

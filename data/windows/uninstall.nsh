; Added to the uninstaller: the file type goes with the program, unless
; another program has taken .frq since.
ReadRegStr $0 HKCR ".frq" ""
StrCmp $0 "Zelt.Program" 0 +2
DeleteRegKey HKCR ".frq"
DeleteRegValue HKCR ".frq\OpenWithProgids" "Zelt.Program"
DeleteRegKey /ifempty HKCR ".frq\OpenWithProgids"
DeleteRegKey HKCR "Zelt.Program"
DeleteRegKey HKCR "Applications\zelt.exe"
DeleteRegValue SHCTX "Software\RegisteredApplications" "Zelt"
; The installer's own keys go with it: Zelt's (read above this, and deleted
; again below), then its vendor's, when nothing else is left in it.
DeleteRegKey SHCTX "Software\The Zelt developers\Zelt"
DeleteRegKey /ifempty SHCTX "Software\The Zelt developers"
System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

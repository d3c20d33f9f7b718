; Added to the uninstaller: the file type goes with the program, unless
; another program has taken .frq since.
ReadRegStr $0 HKCR ".frq" ""
StrCmp $0 "Zelt.Program" 0 +2
DeleteRegKey HKCR ".frq"
DeleteRegKey HKCR "Zelt.Program"
; The installer's own key goes with it, when nothing else is left in it.
DeleteRegKey /ifempty HKLM "Software\The Zelt developers"
System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

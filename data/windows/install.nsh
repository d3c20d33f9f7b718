; Added to the installer's install section: .frq files open in Zelt.
WriteRegStr HKCR ".frq" "" "Zelt.Program"
WriteRegStr HKCR "Zelt.Program" "" "Zelt frequency program"
WriteRegStr HKCR "Zelt.Program\DefaultIcon" "" "$INSTDIR\bin\zelt.exe,0"
WriteRegStr HKCR "Zelt.Program\shell\open\command" "" '"$INSTDIR\bin\zelt.exe" "%1"'
; SHCNE_ASSOCCHANGED: the shell shows the new file type at once.
System::Call "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

# Lays out the demo product folder: the program, help files in three
# languages, language modules, a read-me and two subfolders. The uninstaller
# is not among them: mksetup build --uninstaller adds it.
#   cmake -DOUT=DIR -DPROGRAM=Corvan.exe -P make_demo_folder.cmake
foreach(required OUT PROGRAM)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "make_demo_folder: ${required} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/Samples" "${OUT}/Html/Images")
file(COPY_FILE "${PROGRAM}" "${OUT}/Corvan.exe")

function(demo_text name)
  string(JOIN "\r\n" text ${ARGN})
  file(WRITE "${OUT}/${name}" "${text}\r\n")
endfunction()

demo_text(README.TXT "Corvane 1.20" "" "Start Corvan.exe from the Start menu or the desktop."
          "The help comes in German, English and French.")
demo_text(CORVA_DE.HLP "Corvane Hilfe" "Inhalt: Erste Schritte, Suchen, Einstellungen.")
demo_text(CORVA_US.HLP "Corvane help" "Contents: getting started, searching, settings.")
demo_text(CORVA_FR.HLP "Aide de Corvane" "Sommaire : premiers pas, recherche, reglages.")
demo_text(CORVA_FR.LNG "[Strings]" "Search=Rechercher" "Settings=Reglages")
demo_text(CORVA_IT.LNG "[Strings]" "Search=Cerca" "Settings=Impostazioni")
demo_text(CORVAPRP.DAT "Corvane shared properties (no language file)")
demo_text(Samples/first.cvn "sample 1")
demo_text(Samples/second.cvn "sample 2")
demo_text(Html/index.htm "<html><body><h1>Corvane</h1></body></html>")
# A help page of the German help inside a folder: its name carries a folder
# part, so it is installed whatever the languages.
demo_text(Html/CORVA_DE.HTM "<html><body>Hilfe</body></html>")
# A small picture for the pages: 16 repeated bytes stand for it.
string(REPEAT "CORVANE-PICTURE-" 64 picture)
file(WRITE "${OUT}/Html/Images/logo.img" "${picture}")

# Run by `cmake --install`: installs the desktop entry with the absolute path
# of the installed executable, since a menu does not search ~/.local/bin (off
# the session's PATH on Debian). Given VELTO_DESKTOP_ENTRY (the entry, whose
# Exec names "velto"), VELTO_BINDIR and VELTO_DATADIR (relative to the prefix
# or absolute) and VELTO_STAGING (a folder of the build).
macro(velto_under_prefix var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}")
  else()
    set(${var} "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
endmacro()
velto_under_prefix(bindir "${VELTO_BINDIR}")
velto_under_prefix(datadir "${VELTO_DATADIR}")

# A quoted Exec argument: " ` $ and \ take a backslash, the value's own
# escaping then doubles every backslash, and % is doubled.
set(arg "${bindir}/velto")
string(REPLACE "\\" "\\\\" arg "${arg}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" arg "${arg}")
endforeach()
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")

file(READ "${VELTO_DESKTOP_ENTRY}" entry)
if(NOT entry MATCHES "\nExec=velto\n")
  message(FATAL_ERROR "${VELTO_DESKTOP_ENTRY} has no line Exec=velto to point at the installed executable")
endif()
string(REPLACE "\nExec=velto\n" "\nExec=\"${arg}\"\n" entry "${entry}")
get_filename_component(name "${VELTO_DESKTOP_ENTRY}" NAME)
file(WRITE "${VELTO_STAGING}/${name}" "${entry}")
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${VELTO_STAGING}/${name}")

# The linker the compiler drives, through -fuse-ld=. RIG_TOOLS_LINKER:
#   empty  the compiler's default (GNU ld);
#   AUTO   lld when it links here, else gold, else the default (the test
#          command: its three builds link about forty executables each, a
#          quarter of GNU ld's processor time with lld). Not mold: Debian 12's
#          mold 1.10 lays a 4-byte thread-local segment at the end of a page
#          into the read-only-after-relocation range, and the loader refuses
#          such an executable ("cannot apply additional memory protection
#          after relocation"), depending on nothing but the code's layout;
#   mold, lld, gold   that one, and the configuration stops without it.
set(RIG_TOOLS_LINKER "" CACHE STRING "Linker for -fuse-ld=: empty (compiler default), AUTO, mold, lld or gold")
if(RIG_TOOLS_LINKER)
  include(CheckLinkerFlag)
  if(RIG_TOOLS_LINKER STREQUAL "AUTO")
    set(_rig_linkers lld gold)
  else()
    set(_rig_linkers ${RIG_TOOLS_LINKER})
  endif()
  set(_rig_linker "")
  foreach(_l IN LISTS _rig_linkers)
    check_linker_flag(CXX -fuse-ld=${_l} RIG_TOOLS_LINKER_${_l}_LINKS)
    if(RIG_TOOLS_LINKER_${_l}_LINKS)
      set(_rig_linker ${_l})
      break()
    endif()
  endforeach()
  if(_rig_linker)
    add_link_options(-fuse-ld=${_rig_linker})
    message(STATUS "Linker: ${_rig_linker}")
  elseif(RIG_TOOLS_LINKER STREQUAL "AUTO")
    message(STATUS "Linker: the compiler's default (neither lld nor gold links here)")
  else()
    message(FATAL_ERROR "RIG_TOOLS_LINKER=${RIG_TOOLS_LINKER}: -fuse-ld=${RIG_TOOLS_LINKER} does not link here")
  endif()
endif()

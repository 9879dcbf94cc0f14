# How the program links on POSIX systems. A shell loop over glyph files
# starts it thousands of times, and a dynamically linked start spends most
# of its time loading and relocating shared libraries. So the C++ run-time,
# libgcc and terminfo are linked into the program, and only the C library
# (and libm) stay shared.
#
# QUORLEX_STATIC=ON links fully statically where the C library can (the
# program needs no NSS and no dlopen; the C.UTF-8 locale is read from its
# files as a dynamic build reads it): the fastest start, but under an
# address-space limit below the program's image the kernel kills it with
# SIGSEGV, where the dynamic loader of the default build exits 127, and
# Hostile.MemoryRunsOut takes only the latter. Sanitizer and fuzzing builds
# stay dynamic, as their run-times need; the Windows toolchain file links
# statically by itself.
#
#   quorlex_tinfo()        before the console layer looks for terminfo
#   quorlex_link(TARGET)   the program's link options

option(QUORLEX_STATIC "Link the program fully statically where the C library allows it" OFF)

include(CheckCXXSourceCompiles)

# Run before the console layer looks for terminfo: its archive, so that the
# program carries it. Nothing to do where the dynamic build is kept.
macro(quorlex_tinfo)
  if(NOT WIN32 AND NOT QUORLEX_SANITIZE AND NOT QUORLEX_FUZZ)
    find_library(TINFO_LIBRARY NAMES libtinfo.a libncurses.a tinfo ncurses REQUIRED)
  endif()
endmacro()

function(quorlex_link target)
  if(WIN32 OR QUORLEX_SANITIZE OR QUORLEX_FUZZ)
    return()
  endif()
  if(QUORLEX_STATIC)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static)
    set(CMAKE_REQUIRED_LIBRARIES ${TINFO_LIBRARY})
    check_cxx_source_compiles([[
      #include <clocale>
      #include <locale.h>
      #include <string>
      int main(int argc, char**) {
          locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
          return int(std::string(size_t(argc), 'x').size()) + (l != locale_t(0));
      }]] QUORLEX_STATIC_LINKS)
    if(QUORLEX_STATIC_LINKS)
      target_link_options(${target} PRIVATE -static)
      return()
    endif()
    message(STATUS "QUORLEX_STATIC: the C library cannot be linked statically; linking it shared")
  endif()
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
endfunction()

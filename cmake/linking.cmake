# How the program links on POSIX systems. A shell loop over glyph files
# starts it thousands of times, and a start of a few hundred microseconds
# goes mostly to the kernel and the dynamic loader: mapping and faulting in
# pages, loading and relocating shared libraries. So:
#   - the C++ run-time, libgcc and terminfo are linked into the program and
#     only the C library stays shared (the program needs nothing of libm);
#   - the program is not position independent, so that the loader has no
#     relative relocations to make and no pages of it to dirty;
#   - every function and object has a section of its own, and the sections
#     nothing uses are dropped;
#   - with lld, the functions a run goes through (cmake/start.order, made
#     by bench/startorder) lie together at the start of the code, so that a
#     run faults in a few pages of it, not one in each of its corners; the
#     data it writes lies on the page that .data and .bss share. With
#     another linker the code keeps the linker's order, and is one segment
#     with the read-only data (-z noseparate-code): one mapping fewer.
#
# QUORLEX_STATIC=ON links fully statically where the C library can (the
# program needs no NSS and no dlopen; the C.UTF-8 locale is read from its
# files as a dynamic build reads it): under an address-space limit below
# the program's image the kernel kills it with SIGSEGV, where the dynamic
# loader of the default build exits 127, and Hostile.MemoryRunsOut takes
# only the latter. Sanitizer and fuzzing builds stay dynamic, as their
# run-times need; the Windows toolchain file links statically by itself.
#
#   quorlex_tinfo()        before the console layer looks for terminfo, and
#                          before the targets whose code the program links
#   quorlex_link(TARGET)   the program's link options

option(QUORLEX_STATIC "Link the program fully statically where the C library allows it" OFF)

include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

# Run before the console layer looks for terminfo: its archive, so that the
# program carries it; and sections of their own for the code of every target
# made after it. Nothing to do where the dynamic build is kept.
macro(quorlex_tinfo)
  if(NOT WIN32 AND NOT QUORLEX_SANITIZE AND NOT QUORLEX_FUZZ)
    find_library(TINFO_LIBRARY NAMES libtinfo.a libncurses.a tinfo ncurses REQUIRED)
    add_compile_options(-ffunction-sections -fdata-sections)
  endif()
endmacro()

function(quorlex_link target)
  if(WIN32 OR QUORLEX_SANITIZE OR QUORLEX_FUZZ)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,-O1)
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
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed)
  # Not position independent: CMake then links with -no-pie.
  check_pie_supported(LANGUAGES CXX)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  set(order ${PROJECT_SOURCE_DIR}/cmake/start.order)
  check_linker_flag(CXX "-fuse-ld=lld;LINKER:--symbol-ordering-file=${order}" QUORLEX_LLD_ORDERS)
  if(QUORLEX_LLD_ORDERS)
    # A name the list has and the program no longer has is no error: the
    # order is only a matter of speed.
    target_link_options(${target} PRIVATE -fuse-ld=lld LINKER:--symbol-ordering-file=${order}
                        LINKER:--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
  else()
    target_link_options(${target} PRIVATE LINKER:-z,noseparate-code)
  endif()
endfunction()

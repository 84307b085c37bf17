# The libraries the add-on links, found once, with one message that names every one
# that is missing and how to get it.
#
# VELARN_STATIC_DEPS links mimalloc and libidn2 (with libunistring) into the add-on so
# that the only shared library it needs beyond glibc is libcurl.so.4 (the prebuilt
# binary is built this way). mimalloc is then built from its source tree, named by
# VELARN_MIMALLOC_SOURCE_DIR (scripts/fetch_mimalloc.sh fetches Debian's source).
option(VELARN_STATIC_DEPS "Link mimalloc and libidn2 statically" OFF)
set(VELARN_MIMALLOC_SOURCE_DIR "" CACHE PATH "mimalloc source tree, built static with VELARN_STATIC_DEPS")

set(velarn_missing "")

find_package(CURL QUIET)
if(NOT CURL_FOUND)
  list(APPEND velarn_missing "libcurl (Debian/Ubuntu: libcurl4-openssl-dev; Fedora: libcurl-devel; macOS: brew install curl)")
endif()

find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(IDN2 QUIET IMPORTED_TARGET libidn2)
endif()
if(NOT IDN2_FOUND)
  if(NOT PKG_CONFIG_FOUND)
    list(APPEND velarn_missing "pkg-config (Debian/Ubuntu: pkg-config; Fedora: pkgconf; macOS: brew install pkg-config)")
  endif()
  list(APPEND velarn_missing "libidn2 (Debian/Ubuntu: libidn2-dev; Fedora: libidn2-devel; macOS: brew install libidn2)")
elseif(VELARN_STATIC_DEPS)
  # libidn2's static archive needs libunistring's.
  find_library(VELARN_IDN2_ARCHIVE NAMES libidn2.a HINTS ${IDN2_LIBRARY_DIRS})
  find_library(VELARN_UNISTRING_ARCHIVE NAMES libunistring.a HINTS ${IDN2_LIBRARY_DIRS})
  if(NOT VELARN_IDN2_ARCHIVE OR NOT VELARN_UNISTRING_ARCHIVE)
    list(APPEND velarn_missing "static libidn2 and libunistring (Debian/Ubuntu: libidn2-dev libunistring-dev)")
  else()
    add_library(velarn_idn2 INTERFACE)
    target_include_directories(velarn_idn2 SYSTEM INTERFACE ${IDN2_INCLUDE_DIRS})
    target_link_libraries(velarn_idn2 INTERFACE "${VELARN_IDN2_ARCHIVE}" "${VELARN_UNISTRING_ARCHIVE}")
  endif()
endif()
if(IDN2_FOUND AND NOT TARGET velarn_idn2)
  add_library(velarn_idn2 INTERFACE)
  target_link_libraries(velarn_idn2 INTERFACE PkgConfig::IDN2)
endif()

if(VELARN_ADDON AND NOT VELARN_SANITIZE)
  if(VELARN_STATIC_DEPS)
    if(NOT EXISTS "${VELARN_MIMALLOC_SOURCE_DIR}/CMakeLists.txt")
      list(APPEND velarn_missing "mimalloc's source tree in VELARN_MIMALLOC_SOURCE_DIR (scripts/fetch_mimalloc.sh)")
    endif()
  else()
    find_package(mimalloc QUIET)
    if(NOT mimalloc_FOUND)
      list(APPEND velarn_missing "mimalloc (Debian/Ubuntu: libmimalloc-dev; Fedora: mimalloc-devel; macOS: brew install mimalloc)")
    endif()
  endif()
endif()

if(velarn_missing)
  list(JOIN velarn_missing "\n  - " velarn_missing_text)
  message(FATAL_ERROR "velarn cannot be built here; missing:\n  - ${velarn_missing_text}\n"
    "On Debian or Ubuntu: sudo apt-get install cmake g++ pkg-config libcurl4-openssl-dev libidn2-dev libmimalloc-dev")
endif()

if(VELARN_ADDON AND NOT VELARN_SANITIZE AND VELARN_STATIC_DEPS)
  # Only the static library, compiled position-independent for the add-on; it never
  # replaces malloc (the add-on routes only its own new/delete to it).
  set(MI_BUILD_SHARED OFF CACHE BOOL "" FORCE)
  set(MI_BUILD_STATIC ON CACHE BOOL "" FORCE)
  set(MI_BUILD_OBJECT OFF CACHE BOOL "" FORCE)
  set(MI_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(MI_OVERRIDE OFF CACHE BOOL "" FORCE)
  set(MI_INSTALL_TOPLEVEL ON CACHE BOOL "" FORCE)
  add_subdirectory("${VELARN_MIMALLOC_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/mimalloc" EXCLUDE_FROM_ALL SYSTEM)
  set_target_properties(mimalloc-static PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(velarn_mimalloc ALIAS mimalloc-static)
elseif(VELARN_ADDON AND NOT VELARN_SANITIZE)
  add_library(velarn_mimalloc ALIAS mimalloc)
endif()

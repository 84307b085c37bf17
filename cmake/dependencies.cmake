# The libraries the add-on links, found once, with one message that names every one
# that is missing and how to get it.
#
# VELARN_STATIC_DEPS links mimalloc and libidn2 (with libunistring) into the add-on;
# mimalloc is then built from its source tree, named by VELARN_MIMALLOC_SOURCE_DIR
# (scripts/fetch_source.sh fetches Debian's). VELARN_CURL_PREFIX links a static
# libcurl (scripts/build_curl.sh) with static OpenSSL, zlib and brotli. The prebuilt binary is
# built with both, so that it needs nothing but glibc.
option(VELARN_STATIC_DEPS "Link mimalloc and libidn2 statically" OFF)
set(VELARN_MIMALLOC_SOURCE_DIR "" CACHE PATH "mimalloc source tree, built static with VELARN_STATIC_DEPS")

set(velarn_missing "")

set(VELARN_CURL_PREFIX "" CACHE PATH
  "Install prefix of a static libcurl (scripts/build_curl.sh), linked with static OpenSSL and zlib")
if(VELARN_CURL_PREFIX)
  find_library(VELARN_CURL_ARCHIVE NAMES libcurl.a PATHS "${VELARN_CURL_PREFIX}/lib" NO_DEFAULT_PATH)
  find_library(VELARN_SSL_ARCHIVE NAMES libssl.a)
  find_library(VELARN_CRYPTO_ARCHIVE NAMES libcrypto.a)
  find_library(VELARN_Z_ARCHIVE NAMES libz.a)
  find_library(VELARN_BROTLIDEC_ARCHIVE NAMES libbrotlidec.a)
  find_library(VELARN_BROTLICOMMON_ARCHIVE NAMES libbrotlicommon.a)
  if(NOT VELARN_CURL_ARCHIVE OR NOT VELARN_SSL_ARCHIVE OR NOT VELARN_CRYPTO_ARCHIVE OR NOT VELARN_Z_ARCHIVE
     OR NOT VELARN_BROTLIDEC_ARCHIVE OR NOT VELARN_BROTLICOMMON_ARCHIVE)
    list(APPEND velarn_missing "static libcurl in VELARN_CURL_PREFIX (scripts/build_curl.sh), OpenSSL, zlib and brotli (Debian/Ubuntu: libssl-dev zlib1g-dev libbrotli-dev)")
  else()
    find_package(Threads REQUIRED)
    add_library(velarn_curl INTERFACE)
    target_include_directories(velarn_curl SYSTEM INTERFACE "${VELARN_CURL_PREFIX}/include")
    target_link_libraries(velarn_curl INTERFACE "${VELARN_CURL_ARCHIVE}" "${VELARN_SSL_ARCHIVE}"
      "${VELARN_CRYPTO_ARCHIVE}" "${VELARN_Z_ARCHIVE}" "${VELARN_BROTLIDEC_ARCHIVE}" "${VELARN_BROTLICOMMON_ARCHIVE}"
      Threads::Threads ${CMAKE_DL_LIBS})
  endif()
else()
  find_package(CURL QUIET)
  if(NOT CURL_FOUND)
    list(APPEND velarn_missing "libcurl (Debian/Ubuntu: libcurl4-openssl-dev; Fedora: libcurl-devel; macOS: brew install curl)")
  else()
    add_library(velarn_curl INTERFACE)
    target_link_libraries(velarn_curl INTERFACE CURL::libcurl)
  endif()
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
      list(APPEND velarn_missing "mimalloc's source tree in VELARN_MIMALLOC_SOURCE_DIR (scripts/fetch_source.sh mimalloc)")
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

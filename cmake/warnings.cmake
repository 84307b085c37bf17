# Warnings for the project's own code: on, and errors (VELARN_WERROR=OFF keeps them
# warnings: the profile-guided build turns it off, since a profile older than an
# edited file makes GCC warn about it without a switch to silence just that).
option(VELARN_WERROR "Treat warnings as errors" ON)
function(velarn_warnings target)
  # -Wshadow: a name that hides another is a trap for the next reader; -Wconversion:
  # narrowing must be written out (static_cast), except between signed and unsigned
  # of one width, which index arithmetic does everywhere.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
    -Wshadow -Wconversion -Wno-sign-conversion)
  if(VELARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::string appends inlined at -O3 as overlapping copies
    # (GCC bug 105329); the diagnostic fires inside libstdc++, never on our code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

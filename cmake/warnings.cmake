# Warnings for the project's own code: on, and errors (VELARN_WERROR=OFF keeps them
# warnings: the profile-guided build turns it off, since a profile older than an
# edited file makes GCC warn about it without a switch to silence just that).
option(VELARN_WERROR "Treat warnings as errors" ON)
function(velarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(VELARN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::string appends inlined at -O3 as overlapping copies
    # (GCC bug 105329); the diagnostic fires inside libstdc++, never on our code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

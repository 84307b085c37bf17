# Warnings for the project's own code: on, and errors.
function(velarn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports std::string appends inlined at -O3 as overlapping copies
    # (GCC bug 105329); the diagnostic fires inside libstdc++, never on our code.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

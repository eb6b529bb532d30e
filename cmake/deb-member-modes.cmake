# Run by CPack on the packages it has made (CPACK_POST_BUILD_SCRIPTS).
# CPack's DEB generator records in the .deb's ar headers the modes its
# three members got from the umask of the one packing; dpkg-deb writes
# 100644 whatever the umask, and so, here, does this: the package is then
# the same bytes from every build.  An ar header is 60 bytes: name 16,
# time 12, owner 6, group 6, mode 8 (octal), size 10 (decimal), "`\n";
# each member starts on an even offset.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" total)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package}: not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS total)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$" OR NOT header MATCHES "`\n$")
      message(FATAL_ERROR "${package}: no ar member header at ${offset}")
    endif()
    math(EXPR mode_at "${offset} + 40")
    execute_process(
      COMMAND sh -c "printf '%-8s' 100644 | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
              _ "${package}" ${mode_at}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${package}: cannot set the mode of the member at ${offset}")
    endif()
    math(EXPR offset "${offset} + 60 + ${size} + (${size} % 2)")
  endwhile()
endforeach()

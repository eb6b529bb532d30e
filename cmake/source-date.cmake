# Read by cpack before it makes a package (CPACK_PROJECT_CONFIG_FILE).
# CPack's DEB and ZIP generators stamp every file, and the archives
# themselves, with SOURCE_DATE_EPOCH where it is set, and with the time
# of packing where it is not.  Unless the caller set it, it is the time of
# the commit the sources come from, so that a package is the same bytes
# from every build of that commit; a source tree without its history (a
# release tarball from git archive) has that time on each of its files.

# A zip's file times are local time: the packer's time zone would be in
# the package.  First, before anything here reads a time: the C library
# reads TZ once, at the first time it converts.
set(ENV{TZ} UTC0)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(source "${CPACK_WAVORBIT_SOURCE_DIR}")
  set(epoch "")
  # Only the sources' own history, not that of a repository they were
  # unpacked inside; and whoever owns the clone (git trusts only a
  # repository of the user who runs it, unless told to).
  if(EXISTS "${source}/.git")
    execute_process(COMMAND git -c "safe.directory=${source}" -C "${source}"
                            log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_VARIABLE error)
    if(NOT epoch MATCHES "^[0-9]+$")
      message(WARNING "the time of ${source}'s commit is not known (git: ${error}); "
                      "the package bears CMakeLists.txt's time instead")
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(TIMESTAMP "${source}/CMakeLists.txt" epoch "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

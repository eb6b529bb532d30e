# Run by CPack on the zips it has made (CPACK_POST_BUILD_SCRIPTS).
# CPack's ZIP generator (CMake 4.2 and older) records each file's owner
# and group, those of the one packing, in an "ux" extra field (0x7875) of
# both headers of each file; here they become 0 (root), as the zip of a
# root build has them, so that the zip is the same bytes whoever packs it.
# The field: version 1, the owner's size and value, the group's size and
# value, little-endian.  The zip's checksums cover only the files' data.

# le(VAR OFFSET SIZE): the SIZE-byte little-endian number at OFFSET of zip.
macro(le var offset size)
  math(EXPR _at "(${offset}) * 2")
  math(EXPR _n "(${size}) * 2")
  string(SUBSTRING "${zip}" ${_at} ${_n} _bytes)
  set(_value "")
  while(NOT _bytes STREQUAL "")
    string(SUBSTRING "${_bytes}" 0 2 _byte)
    string(SUBSTRING "${_bytes}" 2 -1 _bytes)
    set(_value "${_byte}${_value}")
  endwhile()
  math(EXPR ${var} "0x${_value}")
endmacro()

# zero(PACKAGE OFFSET SIZE): SIZE zero bytes at OFFSET of the file.
function(zero package offset size)
  execute_process(
    COMMAND sh -c "head -c $3 /dev/zero | dd of=\"$1\" bs=1 seek=$2 conv=notrunc status=none"
            _ "${package}" ${offset} ${size}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${package}: cannot write at ${offset}")
  endif()
endfunction()

# owners(PACKAGE FIELDS END): zeroes the owner and group of the ux field
# among the extra fields from FIELDS to END.
function(owners package fields end)
  set(at ${fields})
  while(at LESS end)
    le(id ${at} 2)
    le(size "${at} + 2" 2)
    if(id EQUAL 30837)  # 0x7875
      le(version "${at} + 4" 1)
      if(NOT version EQUAL 1)
        message(FATAL_ERROR "${package}: ux field version ${version} at ${at}")
      endif()
      le(owner_size "${at} + 5" 1)
      math(EXPR owner "${at} + 6")
      zero("${package}" ${owner} ${owner_size})
      math(EXPR group_size_at "${owner} + ${owner_size}")
      le(group_size ${group_size_at} 1)
      math(EXPR group "${group_size_at} + 1")
      zero("${package}" ${group} ${group_size})
    endif()
    math(EXPR at "${at} + 4 + ${size}")
  endwhile()
endfunction()

# header_owners(PACKAGE AT SIGNATURE FIXED NAME_SIZE_AT): the ux field of
# the header at AT, a central directory entry or a local header: its
# SIGNATURE, FIXED bytes before the name, the name's size at NAME_SIZE_AT
# and the extra fields' size after it.
function(header_owners package at signature fixed name_size_at)
  le(found ${at} 4)
  if(NOT found EQUAL signature)
    message(FATAL_ERROR "${package}: no zip header at ${at}")
  endif()
  le(name_size "${at} + ${name_size_at}" 2)
  le(extra_size "${at} + ${name_size_at} + 2" 2)
  math(EXPR fields "${at} + ${fixed} + ${name_size}")
  math(EXPR fields_end "${fields} + ${extra_size}")
  owners("${package}" ${fields} ${fields_end})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.zip$")
    continue()
  endif()
  file(READ "${package}" zip HEX)
  # The end of central directory record: its signature, on a byte.
  string(LENGTH "${zip}" end)
  set(eocd -1)
  while(end GREATER 0)
    string(SUBSTRING "${zip}" 0 ${end} before)
    string(FIND "${before}" "504b0506" found REVERSE)
    if(found LESS 0)
      break()
    endif()
    math(EXPR odd "${found} % 2")
    if(NOT odd)
      math(EXPR eocd "${found} / 2")
      break()
    endif()
    set(end ${found})
  endwhile()
  if(eocd LESS 0)
    message(FATAL_ERROR "${package}: no end of central directory")
  endif()
  le(entries "${eocd} + 10" 2)
  le(entry "${eocd} + 16" 4)
  foreach(i RANGE 1 ${entries})
    header_owners("${package}" ${entry} 33639248 46 28)  # PK\1\2
    le(name_size "${entry} + 28" 2)
    le(extra_size "${entry} + 30" 2)
    le(comment_size "${entry} + 32" 2)
    le(local "${entry} + 42" 4)
    header_owners("${package}" ${local} 67324752 30 26)  # PK\3\4
    math(EXPR entry "${entry} + 46 + ${name_size} + ${extra_size} + ${comment_size}")
  endforeach()
endforeach()

# Script-mode helper shared by the embedding scripts: sets <out_bytes> to the
# bytes of <file> as "0x..," items, sixteen to a line, and <out_size> to their
# count. Callers close the array with a trailing 0, which keeps an empty file's
# array legal.
function(c_byte_array file out_bytes out_size)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
         "\\1\n" bytes "${bytes}")
  set(${out_bytes} "${bytes}" PARENT_SCOPE)
  set(${out_size} "${size}" PARENT_SCOPE)
endfunction()

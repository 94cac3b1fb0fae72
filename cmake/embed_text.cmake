# Writes a C++ file that holds the text of a file as one character array:
# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_text.cmake.
# The array is vlt::NAME, a raw string literal, so the text is kept byte
# for byte; a text that holds the literal's closing delimiter is refused.
file(READ "${INPUT}" text)
string(FIND "${text}" ")vlt_embedded\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds )vlt_embedded\", which would end the literal that embeds it")
endif()
file(WRITE "${OUTPUT}.new"
  "// Generated from ${INPUT} by cmake/embed_text.cmake: do not edit.\n"
  "namespace vlt {\n"
  "extern const char ${NAME}[];\n"
  "const char ${NAME}[] = R\"vlt_embedded(${text})vlt_embedded\";\n"
  "}  // namespace vlt\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

# Writes a C++ source that holds one XML document as a constant text, byte for byte.
#   cmake -DINPUT=<xml> -DOUTPUT=<cpp> -DSYMBOL=<name> -P embed_document.cmake
# The text is a raw string literal, so the document must not contain the delimiter.
file(READ ${INPUT} text)
string(FIND "${text}" ")tavricxml\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter")
endif()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}; edit the tables of make_documents.py instead.\n"
  "#include \"gentl/modules/module_documents.h\"\n"
  "namespace GenTL {\n"
  "const std::string_view ${SYMBOL} = R\"tavricxml(${text})tavricxml\";\n"
  "}  // namespace GenTL\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

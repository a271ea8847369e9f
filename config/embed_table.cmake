# Writes OUTPUT, a C++ source defining the char array NAME with the text of
# INPUT, so that a table kept as data in the project is part of the library
# without a file to find at run time.
file(READ "${INPUT}" text)
file(WRITE "${OUTPUT}"
     "// Made by config/embed_table.cmake from ${SOURCE_NAME}; edit that file.\n"
     "namespace tv {\nextern const char ${NAME}[];\n"
     "const char ${NAME}[] = R\"tsv(${text})tsv\";\n}  // namespace tv\n")

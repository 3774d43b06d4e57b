// tbxtemplate: writes the empty template data file "TBX.DAT" that TBXCreate copies (contents in
// template_contents.h). The build runs it to put the template beside the expense library.
//
//   tbxtemplate OUTPUT     write the template to OUTPUT
//
// Exit status: 0 written, 1 the file could not be written, 2 usage.
#include <cstdio>

#include "template_contents.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tbxtemplate OUTPUT\n");
        return 2;
    }
    return tbx::WriteTemplateFile(argv[1]) ? 0 : 1;
}

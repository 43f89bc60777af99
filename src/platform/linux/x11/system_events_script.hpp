#pragma once
// quillmere-osascript: carries out the System Events scripts of paste_scripts.hpp, given as
// `-e SCRIPT` like osascript takes them. Any other script exits 1 with the reason on standard
// error; so does a script that cannot be carried out.

namespace quillmere {

int osascript_main(int argc, char** argv);

}  // namespace quillmere

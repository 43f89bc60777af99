// A web-view module of another version: the loader must read its version and go no further.

extern "C" {
extern const char quillmere_web_views_version[];
}

const char quillmere_web_views_version[] = "0.0.1";

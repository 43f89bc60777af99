# Embeds the configuration documents as byte arrays. The URLs are cache settings, written into
# app.config.json at configure time so the embedded document is what the build was asked for.
set(QUILLMERE_EMBEDDED_SOURCES "")

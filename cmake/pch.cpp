// The translation unit of the shared precompiled headers' targets: they build those headers
// alone, for the other targets to reuse.

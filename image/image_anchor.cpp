// The image's own translation unit is empty: the module library brings the
// entry point and everything else.

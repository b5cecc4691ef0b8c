/* A shared library that loads but has no QTV, for the tool's error path. */
int qtv_not_a_module(void) { return 0; }

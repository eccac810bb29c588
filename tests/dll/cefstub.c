/* A libcef.dll that lacks one function orrisauth.dll takes from it: every other name of the layer's
   export list leads here (tests/dll/tests.cmake writes its module-definition file). Nothing calls
   it: the entry point refuses before any call into such a DLL. */
void orris_cef_stub(void) {}

// clang 16 implements everything libstdc++ 12's <expected> needs, but still
// reports the older concepts level, which hides the header's contents.
#pragma clang diagnostic ignored "-Wbuiltin-macro-redefined"
#undef __cpp_concepts
#define __cpp_concepts 202002L

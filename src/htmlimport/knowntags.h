// The names of the elements that the HTML import knows (the cleaner's tag table), for code outside the
// import that needs the same list.
#pragma once

// 1 when the name equals, byte for byte, one of the tag table's 114 names (so lower case), else 0.
int IsKnownTagName(const char* name);

// The WidComm stand-in's probe library ("wbtapi.dll"). The library only loads
// it to learn that the stack is installed, and frees it at once; nothing in it
// is called, so it holds nothing.

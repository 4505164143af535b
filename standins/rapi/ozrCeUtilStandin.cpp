// The synchronisation software's utility library ("ceutil.dll"). The RAPI
// loader only loads it to learn that the software is installed and calls
// nothing in it, so this library exports nothing: being found is all it does.

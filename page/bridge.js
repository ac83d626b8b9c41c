// The bridge between the page and the plug-in.

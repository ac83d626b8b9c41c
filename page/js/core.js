// The instrument and parameter tables of the page.

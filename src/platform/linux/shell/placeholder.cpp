// The GTK shell arrives with its own change; until then nothing is here.

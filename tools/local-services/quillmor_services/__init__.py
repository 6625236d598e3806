"""The local services of the Quillmor launcher: a CDN, a web API and a web site on 127.0.0.1."""

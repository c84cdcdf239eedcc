window.__PRESENT__ = 1;

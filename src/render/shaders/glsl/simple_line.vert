void main() { gl_Position = position; }

in vec2 v_texcoord;

void main() { fragColor = texture(samplerImage, v_texcoord); }

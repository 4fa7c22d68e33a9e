function expect_same_words(x, words, what)
%EXPECT_SAME_WORDS  x must be a real double column whose elements have
%   exactly the bits in words.
assert(isa(x, 'double') && isreal(x), '%s: not a real double array', what);
assert(isequal(size(x), [numel(words), 1]), '%s: size %dx%d, expected %dx1', what, rows(x), columns(x), numel(words));
got = hex_words(x);
for k = 1:numel(words)
  assert(strcmp(got{k}, words{k}), '%s(%d): %s, expected %s', what, k, got{k}, words{k});
end
end

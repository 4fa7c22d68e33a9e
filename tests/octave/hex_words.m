function words = hex_words(x)
%HEX_WORDS  The IEEE 754 bits of each element of x, as a column cell of
%   16-digit hex words.
words = cell(numel(x), 1);
for k = 1:numel(x)
  words{k} = num2hex(x(k));
end
end

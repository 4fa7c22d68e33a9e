function write_good_call(file)
%WRITE_GOOD_CALL  Runs the call of good_call_case, as the first and only call
%   of this session, and writes the bits of its outputs to file: logLik,
%   then meanV, one 16-digit hex word per line.
in = good_call_case();
[logLik, meanV] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
fid = fopen(file, 'w');
assert(fid >= 0, 'cannot write %s', file);
words = num2hex([logLik; meanV]);
for k = 1:rows(words)
  fprintf(fid, '%s\n', words(k, :));
end
fclose(fid);
end

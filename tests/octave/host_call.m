function out = host_call(in, nlhs)
%HOST_CALL  The same call through our own host layer (the host_call tool,
%   STRUCTPF_HOST_CALL). The inputs go over as raw doubles and the outputs
%   come back as IEEE hex words, so no digit is lost either way.
%   out.logLik, out.meanV: cells of hex words; out.credit: a struct of such
%   cells, one field per field of the credit struct (nlhs 3): the credit
%   measures, and the intervals where in.params has draws and covariance
%   (passed on together); out.printed: cell of the
%   printed lines; out.identifier, out.message: the error exit, if any
%   (out.failed is true then).
if nargin < 2
  nlhs = 2;
end
p = in.params;
draws = NaN;
covariance = zeros(3, 3);
if isfield(p, 'draws')
  draws = p.draws;
  covariance = p.covariance;
end
header = [nlhs; p.sigma; p.r; p.mu; p.dt; p.delta; draws; covariance(:); in.R; in.seed; ...
          numel(in.x0); numel(in.equity); numel(in.debt); numel(in.maturity)];
file = [tempname() '.bin'];
fid = fopen(file, 'wb');
assert(fid >= 0, 'cannot write %s', file);
fwrite(fid, [header; in.x0(:); in.equity(:); in.debt(:); in.maturity(:)], 'double');
fclose(fid);
[status, text] = system(sprintf('"%s" "%s"', getenv('STRUCTPF_HOST_CALL'), file));
delete(file);
assert(status == 0, 'host_call failed (%d): %s', status, text);

out = struct('logLik', {{}}, 'meanV', {{}}, 'credit', struct(), 'printed', {{}}, 'identifier', '', ...
             'message', '', 'failed', false);
lines = strsplit(text, "\n");
for k = 1:numel(lines)
  line = lines{k};
  if isempty(line)
    continue;
  end
  rest = line(3:end);
  switch line(1)
    case 'L'
      out.logLik{end + 1, 1} = rest;
    case 'V'
      out.meanV{end + 1, 1} = rest;
    case 'C'
      [name, word] = strtok(rest);
      if ~isfield(out.credit, name)
        out.credit.(name) = {};
      end
      out.credit.(name){end + 1, 1} = strtrim(word);
    case 'P'
      out.printed{end + 1, 1} = rest;
    case 'E'
      out.identifier = rest;
      out.failed = true;
    case 'M'
      out.message = rest;
  end
end
end
